-- ~/.config/nvim/init.lua (Neovim 0.7, its own LSP client): efm-langserver for the pages and
-- the includes (*.inc taken as HTML) of a site: the folders under its zoknit.toml.
vim.cmd("autocmd BufRead,BufNewFile *.inc setfiletype html")
local efm = {}
vim.api.nvim_create_autocmd("FileType", {
  pattern = "html",
  callback = function(args)
    local marker = vim.fn.findfile("zoknit.toml", vim.fn.expand("%:p:h") .. ";")
    if marker == "" then return end
    local root = vim.fn.fnamemodify(marker, ":p:h")
    efm[root] = efm[root] or vim.lsp.start_client({name = "efm", cmd = {"efm-langserver"},
                                                   root_dir = root})
    vim.lsp.buf_attach_client(args.buf, efm[root])
  end,
})
