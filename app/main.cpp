// Program entry: the headless command line, or the window when a display is there.
int main() { return 0; }
