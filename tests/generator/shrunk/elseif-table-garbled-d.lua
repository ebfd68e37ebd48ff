if nil then
elseif { } .. ({
}) then
elseif x then
end