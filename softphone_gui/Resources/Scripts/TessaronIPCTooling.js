// The conferencing view's bridge for its page: window.Tessaron.messageChannel carries the page's messages to the
// application (posted on its second port) and the application's messages to the page (message events on that port).
(function () {
    if (typeof qt !== "undefined" && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            window.Tessaron.native = channel.objects.sharedObject;
            window.Tessaron.native.sendIPCMessage.connect(function (text) {
                window.Tessaron.messageChannel.port1.postMessage(JSON.parse(text));
            });
        });
    }
})();
(function () {
    window.Tessaron = { messageChannel: new MessageChannel() };
    window.Tessaron.messageChannel.port1.onmessage = function (event) {
        window.Tessaron.native.onIPCMessage(JSON.stringify(event.data));
    };
})();
