// The root's playback sub-interface: the media bridge's file player, its position in milliseconds and its speed.
#include "Interface/Softphone_Implementation.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Bridge/Rtp_Bridge_ControllerWithPlayback.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"

#include <utility>

namespace Softphone
{
namespace
{
using Player = ToneGenerator::WAVFileToneGenerator2;

// Every call of this sub-interface starts from this lookup, made anew each time, so no pointer to
// the bridge is kept between calls. The result is null without a bridge controller, without a
// playback part, or when that part is of another class; callers must test it.
Rtp::Bridge::ControllerWithPlayback* filePlayer(Context& context)
{
    Rtp::Bridge::ControllerBase* controller = context.getBridgeController();
    return controller ? dynamic_cast<Rtp::Bridge::ControllerWithPlayback*>(controller->playback()) : nullptr;
}

Player* generator(Context& context)
{
    Rtp::Bridge::ControllerWithPlayback* player = filePlayer(context);
    return player ? player->player() : nullptr;
}

// Samples at the generator's rate as milliseconds, and back; the rate truncated, the products in 64 bits.
int32_t toMilliseconds(const Player& player, int64_t samples)
{
    // With a rate of 8000, 12000 samples give 12000 * 1000 / 8000 = 1500 ms. In 32 bits the
    // product would overflow after 2147483 samples, some 268 seconds at that rate. A rate of 0
    // gives 0 instead of a division by zero.
    const int64_t rate = int64_t(player.sampleRate());
    return rate > 0 ? int32_t(samples * 1000 / rate) : 0;
}

bool play(Context& context, qor::shared_ptr<qor::deserializer> source, bool loop)
{
    Rtp::Bridge::ControllerWithPlayback* player = filePlayer(context);
    if (!player || !player->play(std::move(source), loop))
        return false;
    // Reached only once play() has succeeded, which is why player() is used without a test.
    // Setting the speed here keeps a 0 left by pause() from holding up the new file.
    player->player()->setSpeed(1);
    return true;
}
} // namespace

Implementation::Playback::Playback(Implementation& root) : SubInterface(root, "playback") {}

bool Implementation::Playback::play(qor::auto_ptr<qor::deserializer> source, bool loop)
{
    // The qualified name picks the helper above; a bare play() would find this member instead.
    return Softphone::play(context(), qor::shared_ptr<qor::deserializer>(std::move(source)), loop);
}

bool Implementation::Playback::playFile(const qor::filesystem2::path& file, bool loop)
{
    return Softphone::play(context(), Player::openStream(file), loop);
}

void Implementation::Playback::pause()
{
    // Paused is speed 0, so rate() gives 0 both for a paused file and for no generator at all.
    setRate(0);
}

void Implementation::Playback::resume()
{
    // Goes back to 1, not to the speed before the pause: a file at 2 resumes at 1.
    setRate(1);
}

void Implementation::Playback::setRate(int32_t rate)
{
    if (Player* player = generator(context()))
        player->setSpeed(rate);
}

int32_t Implementation::Playback::rate()
{
    Player* player = generator(context());
    return player ? player->speed() : 0;
}

void Implementation::Playback::stop()
{
    if (Rtp::Bridge::ControllerWithPlayback* player = filePlayer(context()))
        player->stop();
}

void Implementation::Playback::seek(int32_t milliseconds)
{
    // The inverse of toMilliseconds(), with the same truncated rate: 1500 ms at 8000 is sample
    // 12000.
    if (Player* player = generator(context()))
        player->seek(int32_t(int64_t(int32_t(player->sampleRate())) * milliseconds / 1000));
}

int32_t Implementation::Playback::duration()
{
    Player* player = generator(context());
    return player ? toMilliseconds(*player, player->length()) : 0;
}

int32_t Implementation::Playback::sourceDuration()
{
    Player* player = generator(context());
    // Taken from the generator as it stands, whereas duration() is worked out from the length in
    // samples.
    return player ? int32_t(player->duration()) : 0;
}

int32_t Implementation::Playback::position()
{
    Player* player = generator(context());
    return player ? toMilliseconds(*player, player->position()) : 0;
}

bool Implementation::Playback::isActive()
{
    const Rtp::Bridge::ControllerWithPlayback* player = filePlayer(context());
    return player && player->isPlaying();
}
} // namespace Softphone
