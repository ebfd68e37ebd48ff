function e(c)local value, h = function()do
while %c do
end
end
end, nil end