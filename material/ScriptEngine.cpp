#include "material/ScriptEngine.h"

#include "core/NotBuilt.h"

namespace {

class NotBuiltScriptEngineFactory : public qvnx::IScriptEngineFactory {
public:
    std::unique_ptr<qvnx::IScriptEngine> createEngine() override { qvn::throwNotBuilt("The script engine"); }
};

} // namespace

namespace qvn {
template <>
std::shared_ptr<qvnx::IScriptEngineFactory> makeNotBuiltService<qvnx::IScriptEngineFactory>()
{
    return std::make_shared<NotBuiltScriptEngineFactory>();
}
} // namespace qvn
