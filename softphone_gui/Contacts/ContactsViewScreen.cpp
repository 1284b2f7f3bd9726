#include "Contacts/ContactsViewScreen.h"

ContactsViewScreen::ContactsViewScreen(QWidget* parent) : QWidget(parent) {}
