len= function()repeat
until 0return;
end