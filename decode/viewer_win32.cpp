// The viewer window of decode on Windows (a stub until the window is built).
#include "decode/decoder.h"

namespace dec {

void run_viewer(const char*)
{
}

}  // namespace dec
