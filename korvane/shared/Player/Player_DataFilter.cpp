/*
 * Defines two filter destructors out of line, and the default duration for filters that don't
 * override it.
 */
#include "Player/Player_DataFilter.h"
#include "Player/Player_SampleFilter.h"

namespace Player
{
DataFilter::~DataFilter() = default;

Duration DataFilter::duration()
{
    return {0, Duration::notProvided};
}

SampleFilter::~SampleFilter() = default;
} // namespace Player
