#include "support/HalionWriter.h"
