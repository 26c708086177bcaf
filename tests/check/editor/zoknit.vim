" zoknit-check's findings in Vim's quickfix list: :make in the site's root, then :copen.
set makeprg=zoknit-check
set errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m,%f:%l:%c:\ %tote:\ %m,%-G%.%#
