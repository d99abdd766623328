#include "libTavroAI/net.h"

namespace TAVRO_ZOVUVIDE {

bool Net::run() { return false; }
bool Net::prepare() { return false; }
bool Net::clear() { return true; }
int32_t Net::classify_image(const uint8_t* /*image*/, float* /*scores*/) { return 0; }

}  // namespace TAVRO_ZOVUVIDE
