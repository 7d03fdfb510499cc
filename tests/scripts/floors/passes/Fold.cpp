// One include down, and two up: by bare name and by path.
#include "../target/Link.h"
#include "Emit.h"
#include "Names.h"
