-- Drives Neovim with docs/EDITORS.md's init.lua: opens a page and an include of the site, waits for
-- each one's diagnostics, fixes each (the include's diagnostics go before it is saved, from
-- its text in the buffer) and saves it, and waits for its diagnostics to go. Writes what it saw
-- to $RESULT as JSON, with whether the include on the disk is fixed at each step; every wait is
-- bounded by $WAIT_MS.
local site, wait_ms = vim.env.SITE, tonumber(vim.env.WAIT_MS)
local seen = {}

local function Diagnostics(buf)
  local list = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(list, {line = d.lnum + 1, column = d.col + 1, severity = d.severity,
                        message = d.message})
  end
  table.sort(list, function(a, b) return a.line < b.line end)
  return list
end

-- Waits until the diagnostics of `buf` are done, at most $WAIT_MS. efm-langserver 0.0.44 takes
-- one request to check within its debounce time and drops the others, even those of another
-- file: where the state has not come after a while, the step's event is sent again, as a user
-- would save once more.
local function Step(name, buf, done, again)
  local ok, tries = false, 0
  local deadline = vim.loop.now() + wait_ms
  while not ok and vim.loop.now() < deadline do
    if tries > 0 then again() end
    tries = tries + 1
    ok = vim.wait(math.min(3000, deadline - vim.loop.now()),
                  function() return done(vim.diagnostic.get(buf)) end, 50)
  end
  local disk = io.open(site .. "/inc/nav.inc", "rb")
  table.insert(seen, {step = name, arrived = ok, tries = tries, diagnostics = Diagnostics(buf),
                      include_fixed = disk:read("*a"):find("FILE=", 1, true) == nil})
  disk:close()
end

local function Save(buf)
  return function() vim.api.nvim_buf_call(buf, function() vim.cmd("write") end) end
end

local function Write()
  local f = io.open(vim.env.RESULT, "w")
  f:write(vim.fn.json_encode(seen))
  f:close()
end

local ok, failure = pcall(function()
  vim.cmd("edit " .. vim.fn.fnameescape(site .. "/index.htm"))
  local page = vim.api.nvim_get_current_buf()
  Step("page opened", page, function(d) return #d > 0 end, Save(page))
  vim.cmd("edit " .. vim.fn.fnameescape(site .. "/inc/nav.inc"))
  local include = vim.api.nvim_get_current_buf()
  Step("include opened", include, function(d) return #d > 0 end, Save(include))
  -- The page's directive of the missing include goes, and the page is saved.
  vim.cmd("buffer " .. page)
  vim.api.nvim_buf_set_lines(page, 3, 4, true, {"<footer></footer>"})
  vim.cmd("write")
  Step("page fixed and saved", page, function(d) return #d == 0 end, Save(page))
  -- The include's directive is spelt right in the buffer; efm-langserver 0.0.44 checks the
  -- buffer's text as it changes, read from standard input: the file is not saved yet.
  vim.cmd("buffer " .. include)
  local function Edit()
    vim.api.nvim_buf_set_lines(include, 2, 3, true, {'<!--#include file="inc/menu.inc"-->'})
  end
  Edit()
  Step("include fixed, not saved", include, function(d) return #d == 0 end, Edit)
  vim.cmd("write")
  Step("include saved", include, function(d) return #d == 0 end, Save(include))
end)
if not ok then table.insert(seen, {step = "error", message = tostring(failure)}) end
Write()
vim.cmd("qa!")
