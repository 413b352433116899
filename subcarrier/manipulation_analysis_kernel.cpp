#include "subcarrier/manipulation_analysis_kernel.h"
