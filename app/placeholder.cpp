// Always yields zero and touches no state; its global name must stay unique program-wide.
int TolvoAppPlaceholder() { return 0; }
