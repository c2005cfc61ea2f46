#include "records/program.h"
