do
end