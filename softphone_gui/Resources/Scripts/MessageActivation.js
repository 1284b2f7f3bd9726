// The bridge of the messaging activation page: what the page posts on the second port of window.Tessaron.messageChannel
// reaches the application as JSON text.
(function () {
    if (typeof qt !== "undefined" && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            window.Tessaron.native = channel.objects.messageActivationMediator;
        });
    }
    window.Tessaron = { messageChannel: new MessageChannel() };
    window.Tessaron.messageChannel.port1.onmessage = function (event) {
        window.Tessaron.native.onMessageActivationStateChanged(JSON.stringify(event.data));
    };
})();
