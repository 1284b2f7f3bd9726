# Logs in with slixmpp one time after the other; prints the median milliseconds from connecting to the session.
# Arguments: JID, password, port on 127.0.0.1, CA file, number of logins.
import asyncio
import statistics
import sys
import time

import slixmpp


async def login_once(loop):
    client = slixmpp.ClientXMPP(sys.argv[1], sys.argv[2])
    client.ca_certs = sys.argv[4]
    started = loop.create_future()
    client.add_event_handler("session_start", lambda _: started.done() or started.set_result(True))
    client.add_event_handler("failed_auth", lambda _: started.done() or started.set_result(False))
    begin = time.perf_counter()
    client.connect(("127.0.0.1", int(sys.argv[3])))
    ok = await asyncio.wait_for(started, 10)
    elapsed = time.perf_counter() - begin
    client.disconnect()
    await asyncio.sleep(0.05)
    if not ok:
        raise SystemExit("login failed")
    return elapsed


async def main():
    loop = asyncio.get_event_loop()
    times = [await login_once(loop) for _ in range(int(sys.argv[5]))]
    print("median_ms %.3f" % (statistics.median(times) * 1000))


asyncio.get_event_loop().run_until_complete(main())
