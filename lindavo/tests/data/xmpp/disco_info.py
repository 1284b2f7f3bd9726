# Logs in with slixmpp and asks a full JID for its disco#info; prints the identities and features it got.
# Arguments: JID, password, port on 127.0.0.1, CA file, target JID.
import asyncio
import sys

import slixmpp


class Asker(slixmpp.ClientXMPP):
    def __init__(self, jid, password, target):
        super().__init__(jid, password)
        self.target = target
        self.register_plugin("xep_0030")
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("failed_auth", lambda _: self.disconnect())

    async def start(self, _):
        try:
            info = await self["xep_0030"].get_info(jid=self.target, timeout=10)
            query = info["disco_info"]
            for identity in sorted(query["identities"]):
                print("identity", *identity)
            for feature in sorted(query["features"]):
                print("feature", feature)
        except Exception as failure:
            print("failed", repr(failure))
        self.disconnect()


asker = Asker(sys.argv[1], sys.argv[2], sys.argv[5])
asker.ca_certs = sys.argv[4]
asker.connect(("127.0.0.1", int(sys.argv[3])))
asker.process(forever=False)
