y(x,function()do
return{function()if function()a{"d\068\'"and x..f}end then
end
end}and print end end)local x do
if e()then
local b,base='\n\vlt',function()return b
end local arg=f(base.value)elseif(x)then
end
value()end
