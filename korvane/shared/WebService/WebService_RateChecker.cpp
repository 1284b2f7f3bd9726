#include "WebService/WebService_RateChecker.h"

namespace Rate
{
CheckerFactories& checkerFactories()
{
    static CheckerFactories factories;
    return factories;
}
} // namespace Rate
