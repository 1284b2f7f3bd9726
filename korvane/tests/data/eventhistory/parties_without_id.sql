-- Stream parties before their own ids, with the quick-dial tag.
CREATE TABLE Streams (streamKey TEXT PRIMARY KEY NOT NULL, eventId INTEGER REFERENCES Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, lastSeenTimestamp REAL, unreadCount INTEGER DEFAULT 0, isOpen INTEGER DEFAULT 1);
CREATE TABLE StreamParties (streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, genericUri TEXT NOT NULL, currentTransportUri TEXT NOT NULL, displayName TEXT, contactLabel TEXT, externalId TEXT, contactId TEXT, contactSource TEXT, qdTag TEXT, buddyUri TEXT, UNIQUE(streamKey,genericUri));
INSERT INTO Streams VALUES('gen:group', NULL, 0, 0, 0, 1);
INSERT INTO StreamParties(rowid, streamKey, genericUri, currentTransportUri, displayName, contactLabel, externalId, contactId, contactSource, qdTag, buddyUri) VALUES(5, 'gen:group', 'sip:bea@example.com', 'sip:bea@example.com', 'Bea', 'mobile', 'x1', 'c1', 'ab', 0, 'b1');
INSERT INTO StreamParties(rowid, streamKey, genericUri, currentTransportUri, displayName, contactLabel, externalId, contactId, contactSource, qdTag, buddyUri) VALUES(9, 'gen:group', 'sip:cy@example.com', 'sip:cy@example.com', 'Cy', '', '', '', '', 'qd7', '');
