// The main menu: five items with a cursor, each opening the screen of its
// number.
#pragma once

// Up and Down move the cursor round the five items, Enter opens the
// screen under it, Output switches the supply's output off and saves.
void menu_keys();

// The cursor marks and the item texts, with a 20 ms wait after each mark.
void menu_draw();
