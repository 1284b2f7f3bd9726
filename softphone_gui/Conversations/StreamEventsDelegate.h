// The item delegate of a conversation's list: row sizes, the row widgets and the attachment downloads it starts.
#pragma once

#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventCaches.h"
#include "Conversations/StreamEventsModel.h"
#include "Widgets/RecyclingListDelegate.h"

#ifndef Q_MOC_RUN
#include "Messaging/Messaging_Transports.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#endif

#include <QString>

class QListView;

// Measures each row once per available width (the viewport's width less 150) and keeps the answer; lays separator,
// call and message widgets over the visible rows, pooled under their class names and wired once when made; marks the
// conversation seen up to each event whose row it shows; starts the downloads that the incoming rows ask for, keeping
// one handle per attachment, and reloads the message rows when one lands; hands download progress to the incoming
// rows and upload progress to the outgoing ones. GUI thread; made by the conversation view for its list and
// destroyed before the list, without a Qt parent; the running downloads' completions go with it.
class StreamEventsDelegate : public RecyclingListDelegate
{
    Q_OBJECT

public:
    // The view's model is the `StreamEventsModel` whose rows it draws; the view's rows follow its width.
    explicit StreamEventsDelegate(QListView* view);
    ~StreamEventsDelegate() override;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Drops every widget and every cached size.
    void reset();
    // A transfer's progress to every shown row of a received message, or of a sent one.
    void notifyDownloadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo& progress);
    void notifyUploadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo& progress);
    // Every shown message row measures and shows its attachment again, the sent ones first.
    void refreshMessageWidgets();

    // The sizes as measured so far.
    const StreamEventSizeCache& sizeCache() const { return mSizeCache; }
    // The downloads waiting for their completion.
    int runningDownloads() const { return mDownloads.size(); }

signals:
    void onPlayCallRecordingTriggered(QString callRecordingFileLocation);
    void onAttachmentPlayTriggered(Softphone::EventHistory::Event::Attachment attachment);
    void onDeleteEventTriggered(StreamEvent streamEvent, StreamEventsRowInfo streamRowInfo) const;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;

private:
    void downloadAttachment(StreamEvent& streamEvent, EventAttachmentId id);
    void onDownloadFinished(const Softphone::EventHistory::Event::AttachmentStatusInfo& info);
    // The shown rows of the key each get the progress.
    void passProgress(const char* key, const Softphone::EventHistory::Event::AttachmentProgressInfo& progress);
    // The stream seen up to the event when it is newer than the last seen time.
    static void markShown(const StreamEvent& streamEvent);

    QListView* mView;
    StreamEventsModel* mModel;
    // Measuring is const in Qt's interface; the sizes it keeps are the delegate's working state.
    mutable StreamEventSizeCache mSizeCache;
    // By event id, then attachment id.
    struct ByAttachment
    {
        static bool less(EventAttachmentId a, EventAttachmentId b) noexcept { return a < b; }
    };
    qor::array_map<EventAttachmentId, qor::auto_ptr<Softphone::Messaging::CancelableHandle>, ByAttachment> mDownloads;
};
