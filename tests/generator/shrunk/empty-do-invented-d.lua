if { } then
elseif ('\a\
"o ') then
end