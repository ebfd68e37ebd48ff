y = function()
local y = m() h = %f or %f(), function() v = %y end
end
