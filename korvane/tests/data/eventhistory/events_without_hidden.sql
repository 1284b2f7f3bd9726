-- Events before the hidden flag.
CREATE TABLE Streams (streamKey TEXT PRIMARY KEY NOT NULL, eventId INTEGER REFERENCES Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, lastSeenTimestamp REAL, unreadCount INTEGER DEFAULT 0, isOpen INTEGER DEFAULT 1);
CREATE TABLE Events (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT, unread INTEGER DEFAULT 1);
INSERT INTO Streams VALUES('single:sip:ann@example.com', 2, 200.0, 150.0, 1, 1);
INSERT INTO Events VALUES(1, 'single:sip:ann@example.com', 100.0, 2, 1, 'acc', 'sip:ann@example.com', 0);
INSERT INTO Events VALUES(2, 'single:sip:ann@example.com', 200.0, 2, 1, 'acc', 'sip:ann@example.com', 1);
