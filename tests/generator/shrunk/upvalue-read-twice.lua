f = function(b)
    return function()
        local x = function() return print end
        t.print(%b)
        if %b then
            c(%h)
        end
    end
end
