-- Before streams had parties.
CREATE TABLE Streams (streamKey TEXT PRIMARY KEY NOT NULL, eventId INTEGER REFERENCES Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, lastSeenTimestamp REAL, unreadCount INTEGER DEFAULT 0, isOpen INTEGER DEFAULT 1);
CREATE TABLE Events (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT, unread INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0);
INSERT INTO Streams VALUES('single:sip:dan@example.com', 1, 50.0, 60.0, 0, 0);
INSERT INTO Events VALUES(1, 'single:sip:dan@example.com', 50.0, 1, 2, 'acc', '', 0, 0);
