if (13) then
elseif v() then
return;
end 