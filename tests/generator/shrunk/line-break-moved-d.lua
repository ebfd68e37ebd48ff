c = count .. not ({
}), { }