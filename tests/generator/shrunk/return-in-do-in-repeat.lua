if nil then
if 19 and s or s or nil then
do
if nil or for.arg() then
if 8 >= 18 then
repeat
b = nil do
return nil / 'cr\216s²\\\
"i\097\qb\073l\qj' and 5, {}end
call()until a.k
end
end
end; end
end