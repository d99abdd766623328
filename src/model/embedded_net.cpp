#include "libTavroAI/net.h"

namespace TAVRO_ZOVUVIDE {

Net* create_embedded_net(const void* /*model*/) { return build_net(NetDescription{}, new x86::RunEnv()); }

}  // namespace TAVRO_ZOVUVIDE
