-- Events before the unread flag: it is computed once from the streams' seen times.
CREATE TABLE Streams (streamKey TEXT PRIMARY KEY NOT NULL, eventId INTEGER REFERENCES Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, lastSeenTimestamp REAL, unreadCount INTEGER DEFAULT 0, isOpen INTEGER DEFAULT 1);
CREATE TABLE Events (eventId INTEGER PRIMARY KEY AUTOINCREMENT, streamKey TEXT NOT NULL REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType INTEGER NOT NULL, direction INTEGER NOT NULL, accountId TEXT, sender TEXT, hidden INTEGER DEFAULT 0);
CREATE TABLE EventAttributes (eventId INTEGER REFERENCES Events(eventId) ON DELETE CASCADE, key TEXT, type INTEGER NOT NULL, value TEXT, UNIQUE(eventId,key));
INSERT INTO Streams VALUES('single:sip:fay@example.com', 5, 300.0, 150.0, 0, 1);
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(1, 'single:sip:fay@example.com', 100.0, 2, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(2, 'single:sip:fay@example.com', 200.0, 2, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(3, 'single:sip:fay@example.com', 250.0, 1, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(4, 'single:sip:fay@example.com', 260.0, 1, 1, 'acc', 'sip:fay@example.com');
INSERT INTO Events(eventId, streamKey, timestamp, eventType, direction, accountId, sender) VALUES(5, 'single:sip:fay@example.com', 300.0, 2, 2, 'acc', '');
INSERT INTO EventAttributes VALUES(3, 'callResult', 0, '2');
INSERT INTO EventAttributes VALUES(4, 'callResult', 0, '1');
