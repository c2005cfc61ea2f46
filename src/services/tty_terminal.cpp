#include "services/terminal.h"
