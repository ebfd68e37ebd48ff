a.print:m()[6] = function()if { c[t](k, %n) } then
while k do
return { [function(n, ...)end ] = x, t = { }, s = (nil) }, ({ d = x, [%n] = a} or nil)end
end
end or 66273 if s then
local base, y h()do
repeat
repeat
arg = base, 4.9e-324 .. nil until base until for; end end