// PLACEHOLDER drum generator: writes the drum samples the song text refers to.
int main() { return 0; }
