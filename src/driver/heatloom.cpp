#include "driver/heatloom.h"

int heatloom_main(int, char**) { return 1; }
