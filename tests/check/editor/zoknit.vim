" zoknit-check's findings in Vim's quickfix list: :make in the site's folder, then :copen.
set makeprg=zoknit-check\ './*.htm'\ -o../out
set errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m,%f:%l:%c:\ %tote:\ %m,%-G%.%#
