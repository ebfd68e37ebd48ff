x = arg
f = function(k, ...)
    local b = {}
    return b, arg, k
end
y = arg
