if count or { function()
end } then
if nil then
v.c()end
end