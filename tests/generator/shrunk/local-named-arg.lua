g((arg), t) repeat
k = function(...)arg.y = function()k = function()return len, function(...)local count = (a)arg = nil
end end
end end
until c
if (arg)then
end