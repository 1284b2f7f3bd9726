-- Remote users and parties before the contact source, remote users before quick-dial record ids.
CREATE TABLE Streams (streamKey TEXT PRIMARY KEY NOT NULL, eventId INTEGER REFERENCES Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, lastSeenTimestamp REAL, unreadCount INTEGER DEFAULT 0, isOpen INTEGER DEFAULT 1);
CREATE TABLE Events (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT, unread INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0);
CREATE TABLE Drafts (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT, UNIQUE(streamKey));
CREATE TABLE RemoteUsers (eventId INTEGER NOT NULL REFERENCES Events(eventId) ON DELETE CASCADE, genericUri TEXT NOT NULL, transportUri TEXT NOT NULL, displayName TEXT, contactLabel TEXT, status TEXT NOT NULL, externalId TEXT, contactId TEXT, qdTag TEXT, buddyUri TEXT, timeSent REAL, timeDelivered REAL, timeRead REAL, UNIQUE(eventId,transportUri));
CREATE TABLE DraftRemoteUsers (eventId INTEGER NOT NULL REFERENCES Drafts(eventId) ON DELETE CASCADE, genericUri TEXT NOT NULL, transportUri TEXT NOT NULL, displayName TEXT, contactLabel TEXT, status TEXT NOT NULL, externalId TEXT, contactId TEXT, qdTag TEXT, buddyUri TEXT, timeSent REAL, timeDelivered REAL, timeRead REAL, UNIQUE(eventId,transportUri));
CREATE TABLE StreamParties (streamPartyId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, genericUri TEXT NOT NULL, currentTransportUri TEXT NOT NULL, displayName TEXT, contactLabel TEXT, externalId TEXT, contactId TEXT, quickDialRecordId TEXT, buddyUri TEXT, UNIQUE(streamKey,genericUri));
INSERT INTO Streams VALUES('single:sip:eve@example.com', 1, 70.0, 70.0, 0, 1);
INSERT INTO Events VALUES(1, 'single:sip:eve@example.com', 70.0, 2, 2, 'acc', '', 0, 0);
INSERT INTO RemoteUsers VALUES(1, 'sip:eve@example.com', 'sip:eve@example.com', 'Eve', '', 8, '', 'c9', 'qd3', '', 70.0, 0, 0);
INSERT INTO Drafts VALUES(1, 'single:sip:eve@example.com', 71.0, 2, 2, 'acc', '');
INSERT INTO DraftRemoteUsers VALUES(1, 'sip:eve@example.com', 'sip:eve@example.com', 'Eve', '', 0, '', '', 0, '', 0, 0, 0);
INSERT INTO StreamParties VALUES(4, 'single:sip:eve@example.com', 'sip:eve@example.com', 'sip:eve@example.com', 'Eve', '', '', 'c9', 'qd3', '');
