// The key prefixes under which an account describes the requests of a provider's generic HTTP messaging service.
#pragma once

namespace Softphone::Messaging::GenericKeys
{
// Each prefix is followed by the request suffixes that `WebService::Request::fromSettings` reads ("Url",
// "PostData", "ContentType", "CustomHeaders", "Method", "Timeout", "AuthUsername", "AuthPassword", "Logging",
// "BadTokenStatusCode").
inline constexpr char send[] = "genericSmsSend";
inline constexpr char fetch[] = "genericSmsFetch";
inline constexpr char createGroup[] = "genericCreateGroup";
inline constexpr char updateGroup[] = "genericUpdateGroup";
inline constexpr char fetchStreamInfo[] = "genericFetchStreamInfo";
inline constexpr char addMembers[] = "genericAddMembers";
inline constexpr char removeMembers[] = "genericRemoveMembers";
inline constexpr char updateMembers[] = "genericUpdateMembers";
inline constexpr char uploadGroupChatAvatar[] = "genericUploadGroupChatAvatar";

// The account properties of the service besides the requests.
inline constexpr char maxRecipientCount[] = "genericSmsMaxRecipientCount";
inline constexpr char multipartyEnabled[] = "genericSmsMultipartyEnabled";
inline constexpr char deleteAfterSent[] = "deleteAfterSent";
inline constexpr char deleteAfterDisplayed[] = "deleteAfterDisplayed";
} // namespace Softphone::Messaging::GenericKeys
