-- The oldest layout: events without the hidden and unread flags, remote users without the contact source and
-- quick-dial record ids, and no stream parties.
CREATE TABLE Streams (streamKey TEXT PRIMARY KEY NOT NULL, eventId INTEGER REFERENCES Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, lastSeenTimestamp REAL, unreadCount INTEGER DEFAULT 0, isOpen INTEGER DEFAULT 1);
CREATE TABLE Events (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT);
CREATE TABLE Drafts (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT, UNIQUE(streamKey));
CREATE TABLE RemoteUsers (eventId INTEGER NOT NULL REFERENCES Events(eventId) ON DELETE CASCADE, genericUri TEXT NOT NULL, transportUri TEXT NOT NULL, displayName TEXT, contactLabel TEXT, status TEXT NOT NULL, externalId TEXT, contactId TEXT, qdTag TEXT, buddyUri TEXT, timeSent REAL, timeDelivered REAL, timeRead REAL, UNIQUE(eventId,transportUri));
CREATE TABLE DraftRemoteUsers (eventId INTEGER NOT NULL REFERENCES Drafts(eventId) ON DELETE CASCADE, genericUri TEXT NOT NULL, transportUri TEXT NOT NULL, displayName TEXT, contactLabel TEXT, status TEXT NOT NULL, externalId TEXT, contactId TEXT, qdTag TEXT, buddyUri TEXT, timeSent REAL, timeDelivered REAL, timeRead REAL, UNIQUE(eventId,transportUri));
CREATE TABLE EventAttributes (eventId INTEGER REFERENCES Events(eventId) ON DELETE CASCADE, key TEXT, type INTEGER NOT NULL, value TEXT, UNIQUE(eventId,key));
INSERT INTO Streams VALUES('single:sip:fay@example.com', 5, 300.0, 150.0, 0, 1);
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(1, 'single:sip:fay@example.com', 100.0, 2, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(2, 'single:sip:fay@example.com', 200.0, 2, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(3, 'single:sip:fay@example.com', 250.0, 1, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(4, 'single:sip:fay@example.com', 260.0, 1, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(5, 'single:sip:fay@example.com', 300.0, 2, 2, 'acc', '');
INSERT INTO EventAttributes VALUES(3, 'callResult', 0, '2');
INSERT INTO EventAttributes VALUES(4, 'callResult', 0, '1');
INSERT INTO RemoteUsers VALUES(1, 'sip:fay@example.com', 'sip:fay@example.com', 'Fay', '', 0, '', '', 'qd5', '', 100.0, 0, 0);
