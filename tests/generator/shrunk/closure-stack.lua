a(e, 2)if h then
function print()t = function(b)end; end
e { function()value.ae.d (%n:call{ } or %n (f or %e and nil ))end }end