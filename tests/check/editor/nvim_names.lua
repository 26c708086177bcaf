-- Drives Neovim with docs/EDITORS.md's init.lua: opens each page of $NAMES (a JSON list of names in
-- $SITE, any bytes but NUL and "/") and waits until efm-langserver has published the result of
-- a check of it, found or empty, saving it again where none comes (efm-langserver 0.0.44 drops
-- a request that comes while another one waits). Writes each page's diagnostics to $RESULT as
-- JSON; every wait is bounded by $WAIT_MS.
local site, wait_ms = vim.env.SITE, tonumber(vim.env.WAIT_MS)
local published = {}
local handler = vim.lsp.handlers["textDocument/publishDiagnostics"]
vim.lsp.handlers["textDocument/publishDiagnostics"] = function(err, result, ctx, config)
  handler(err, result, ctx, config)
  published[vim.uri_to_bufnr(result.uri)] = true
end

local seen = {}
local ok, failure = pcall(function()
  for _, name in ipairs(vim.fn.json_decode(vim.env.NAMES)) do
    -- bufadd takes the name as it is: no Ex command line reads it.
    local buf = vim.fn.bufadd(site .. "/" .. name)
    vim.cmd("buffer " .. buf)
    local arrived, tries = false, 0
    local deadline = vim.loop.now() + wait_ms
    while not arrived and vim.loop.now() < deadline do
      if tries > 0 then vim.api.nvim_buf_call(buf, function() vim.cmd("write") end) end
      tries = tries + 1
      arrived = vim.wait(math.min(3000, deadline - vim.loop.now()),
                         function() return published[buf] end, 50)
    end
    local list = {}
    for _, d in ipairs(vim.diagnostic.get(buf)) do
      table.insert(list, {line = d.lnum + 1, column = d.col + 1, severity = d.severity,
                          message = d.message})
    end
    table.insert(seen, {name = name, arrived = arrived, diagnostics = list})
  end
end)
if not ok then table.insert(seen, {name = "error", message = tostring(failure)}) end
local f = io.open(vim.env.RESULT, "w")
f:write(vim.fn.json_encode(seen))
f:close()
vim.cmd("qa!")
