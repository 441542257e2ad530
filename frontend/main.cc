// Program entry of the self-extractor (filled in with the front end).
int main() { return 0; }
