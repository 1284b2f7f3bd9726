// The layouts a tab of the main window reports to the call screen it hosts.
#pragma once

// The tab's layout as the values 0, 1 and 2: its list alone, list and detail side by side, or the detail side at
// full width. A namespace of names only; the tabs of the main window report their layout with it.
namespace TabView
{
enum Panel
{
    ListOnly = 0,
    Split = 1,
    DetailsOnly = 2,
};
} // namespace TabView
