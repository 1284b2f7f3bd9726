# Logs in with slixmpp as a contact that a test steers: it runs the commands that the test appends to a file,
# one a line, and prints what it receives, one event a line. Receipts asked for are answered (XEP-0184);
# subscription requests are only printed.
# Arguments: JID, password, port on 127.0.0.1, CA file, command file.
# Commands: "chat JID TEXT", "subscribe JID ID", "approve JID", "show SHOW STATUS", "unavailable", "roster",
# "jingle FILE JID SID" (the jingle of an iq file, with that sid, sent to the JID), "ringing JID SID", "quit".
# Jingle requests that come are acknowledged and printed.
import asyncio
import sys
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

JINGLE = "urn:xmpp:jingle:1"


class Contact(slixmpp.ClientXMPP):
    def __init__(self, jid, password, commands):
        super().__init__(jid, password)
        self.commands = commands
        self.done = 0
        self.register_plugin("xep_0030")
        self.register_plugin("xep_0184")
        self["xep_0184"].auto_ack = True
        self.roster.auto_authorize = None
        self.roster.auto_subscribe = False
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("failed_auth", lambda _: self.disconnect())
        self.add_event_handler("message", self.message)
        self.add_event_handler("presence", self.presence)
        self.register_handler(Callback("jingle", MatchXPath("{jabber:client}iq/{%s}jingle" % JINGLE), self.jingle))

    async def start(self, _):
        await self.get_roster()
        self.send_presence()
        print("ready", flush=True)
        while True:
            with open(self.commands) as f:
                lines = f.read().splitlines()
            for line in lines[self.done:]:
                self.done += 1
                if not await self.run(line.split(" ", 2)):
                    return
            await asyncio.sleep(0.05)

    async def run(self, words):
        command = words[0]
        if command == "chat":
            self.send_message(mto=words[1], mbody=words[2], mtype="chat")
        elif command == "subscribe":
            stanza = self.make_presence(pto=words[1], ptype="subscribe")
            stanza["id"] = words[2]
            stanza.send()
        elif command == "approve":
            self.send_presence(pto=words[1], ptype="subscribed")
        elif command == "show":
            self.send_presence(pshow=words[1], pstatus=words[2])
        elif command == "unavailable":
            self.send_presence(ptype="unavailable")
        elif command == "roster":
            await self.get_roster()
            for jid in sorted(self.client_roster.keys()):
                print("item", jid, ",".join(sorted(self.client_roster[jid]["groups"])), flush=True)
            print("roster end", flush=True)
        elif command == "jingle":
            to, sid = words[2].split(" ")
            jingle = ET.parse(words[1]).getroot().find("{%s}jingle" % JINGLE)
            jingle.set("sid", sid)
            if jingle.get("initiator"):
                jingle.set("initiator", str(self.boundjid))
            await self.request(to, jingle)
        elif command == "ringing":
            to, sid = words[1], words[2]
            jingle = ET.Element("{%s}jingle" % JINGLE, {"action": "session-info", "sid": sid})
            ET.SubElement(jingle, "{urn:xmpp:jingle:apps:rtp:info:1}ringing")
            await self.request(to, jingle)
        elif command == "quit":
            self.disconnect()
            return False
        return True

    async def request(self, to, jingle):
        iq = self.make_iq_set(ito=to)
        iq.xml.append(jingle)
        try:
            await iq.send(timeout=10)
            print("answer", jingle.get("sid"), jingle.get("action"), "result", flush=True)
        except slixmpp.exceptions.IqError as e:
            print("answer", jingle.get("sid"), jingle.get("action"), "error", e.iq["error"]["condition"], flush=True)

    def jingle(self, iq):
        jingle = iq.xml.find("{%s}jingle" % JINGLE)
        print("jingle", jingle.get("action"), jingle.get("sid"), flush=True)
        iq.reply().send()

    def message(self, msg):
        print("message", msg["from"], msg["type"], msg["id"], msg["body"], flush=True)

    def presence(self, stanza):
        caps = stanza.xml.find("{http://jabber.org/protocol/caps}c")
        print("presence", stanza["from"], stanza["type"], "id=" + stanza["id"], "show=" + stanza["show"],
              "status=" + stanza["status"], "ext=" + (caps.get("ext", "") if caps is not None else "-"), flush=True)


contact = Contact(sys.argv[1], sys.argv[2], sys.argv[5])
contact.ca_certs = sys.argv[4]
contact.connect(("127.0.0.1", int(sys.argv[3])))
contact.process(forever=False)
