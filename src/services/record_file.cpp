#include "services/record_file.h"
