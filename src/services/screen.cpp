#include "services/screen.h"
