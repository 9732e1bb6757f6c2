// The serial half of TAMRS (filled in with the serial link).
#include "components/RSPort.h"
