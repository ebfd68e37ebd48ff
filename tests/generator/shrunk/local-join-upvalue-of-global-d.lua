local t, f = 1, function() return %t end
