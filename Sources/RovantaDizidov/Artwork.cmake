# The main program's images, rendered from artwork/ (cmake/RdArtwork.cmake),
# and its brand font. The web-UI plug-in's screens name some of them too
# (the update badges, the buttons): the plug-in runs in this program.

# Disc colours: gradient top, bottom, outline.
set(_rd_blue   "TOP=#3c8ce6" "BOTTOM=#1a5aa6" "EDGE=#0f3f78")
set(_rd_green  "TOP=#c2db3e" "BOTTOM=#86a114" "EDGE=#66790e")
set(_rd_amber  "TOP=#ffbf3a" "BOTTOM=#e08a00" "EDGE=#a86400")
set(_rd_red    "TOP=#ef6a55" "BOTTOM=#c8321f" "EDGE=#8e2214")
set(_rd_grey   "TOP=#7a7d7a" "BOTTOM=#3c3f3c" "EDGE=#262626")
# A light ring round the small discs shows their edge on a dark panel.
set(_rd_small  "HALO=#ffffff" HALO_OPACITY=0.9 "GLYPH_COLOR=#ffffff" GLYPH_SCALE=0.62)

set(_rd_images)
macro(_rd_disc alias size colour glyph)
    string(MAKE_C_IDENTIFIER "${alias}" _rd_id)
    rd_artwork_svg(_rd_svg Disc.svg.in ${_rd_id} ${_rd_${colour}} ${ARGN} GLYPH=${glyph})
    list(APPEND _rd_images ${alias} ${_rd_svg} ${size})
endmacro()

# Tray: the colour images, and the one-colour ones of the mask style.
_rd_disc(images/icons/default_mac_5_5.png   22x22,2x blue  nav   ${_rd_small})
_rd_disc(images/icons/updates_mac_5_5.png   22x22,2x green down  ${_rd_small})
_rd_disc(images/icons/attention_mac_5_5.png 22x22,2x amber bang  ${_rd_small})
_rd_disc(images/icons/broken_mac_5_5.png    22x22,2x red   cross ${_rd_small})
_rd_disc(images/icons/default.png           22x22,2x grey  nav   ${_rd_small})
_rd_disc(images/icons/updates.png           22x22,2x grey  down  ${_rd_small})
_rd_disc(images/icons/attention.png         22x22,2x grey  bang  ${_rd_small})
rd_artwork_frames(_rd_images TrayBusy.svg.in images/icons/mac/busy_5_5_NN.png 4 90 22x22,2x ${_rd_blue} "ARC=#bdd731")
rd_artwork_frames(_rd_images TrayBusy.svg.in images/icons/mac/busy_10_14_NN.png 4 90 22x22,2x ${_rd_grey} "ARC=#ffffff")
# Each tray image again at the sizes a panel may draw it, beside it as
# <folder>/<N>x<N>/<file>: a panel on a dense screen or a large one picks a
# sharp picture instead of an enlarged one. This list is the only one: the
# tray icon takes every size folder it finds beside an image.
set(_rd_tray ${_rd_images})
while(_rd_tray)
    list(POP_FRONT _rd_tray _rd_alias _rd_svg _rd_size)
    get_filename_component(_rd_dir "${_rd_alias}" DIRECTORY)
    get_filename_component(_rd_file "${_rd_alias}" NAME)
    foreach(_rd_side 16 24 32 48 64)
        list(APPEND _rd_images "${_rd_dir}/${_rd_side}x${_rd_side}/${_rd_file}" "${_rd_svg}" ${_rd_side}x${_rd_side})
    endforeach()
endwhile()

# Device markers and the preferences window's connection icons.
_rd_disc(images/TickMarker.png                16x16,2x green tick  ${_rd_small})
_rd_disc(images/CrossMarker.png               16x16,2x red   cross ${_rd_small})
_rd_disc(images/Icon_device_connected.png     14x14,2x green tick  ${_rd_small})
_rd_disc(images/Icon_device_disconnected.png  14x14,2x red   cross ${_rd_small})

# Badges of the critical and the beta update screens.
_rd_disc(images/vlrovantadizidov_splashscreen_critical.png 104x104,2x red  bang
         "HALO=#c8321f" HALO_OPACITY=0.16 "GLYPH_COLOR=#ffffff" GLYPH_SCALE=0.6)
_rd_disc(images/vlrovantadizidov_splashscreen_beta.png     104x104,2x blue flask
         "HALO=#1a5aa6" HALO_OPACITY=0.16 "GLYPH_COLOR=#ffffff" GLYPH_SCALE=0.6)

# Tray menu icons: a white glyph on a tile.
set(_rd_tile_blue  "TOP=#4f9ae8" "BOTTOM=#1e6ec8" "EDGE=#14508c")
set(_rd_tile_green "TOP=#c2db3e" "BOTTOM=#86a114" "EDGE=#66790e")
set(_rd_tile_red   "TOP=#ef6a55" "BOTTOM=#c8321f" "EDGE=#8e2214")
set(_rd_tile_grey  "TOP=#8a8d8a" "BOTTOM=#5a5d5a" "EDGE=#3c3f3c")
foreach(_rd_menu community:blue:bubble download:green:down exit:red:power login:blue:person
                 open:blue:nav settings:grey:gear)
    string(REPLACE ":" ";" _rd_menu "${_rd_menu}")
    list(GET _rd_menu 0 _rd_name)
    list(GET _rd_menu 1 _rd_colour)
    list(GET _rd_menu 2 _rd_glyph)
    rd_artwork_svg(_rd_svg Tile.svg.in menu_${_rd_name} ${_rd_tile_${_rd_colour}} GLYPH=${_rd_glyph})
    list(APPEND _rd_images images/menu_icons_${_rd_name}.png ${_rd_svg} 16x16,2x)
endforeach()

# The application's icon, the menu entry's: every window of the program
# carries it (set for the whole application at start) unless it names one of
# its own.
list(APPEND _rd_images images/RovantaDizidov.png RovantaDizidov.svg 64x64,2x)

# The maker's logo: the window icon of the preferences, restore and
# notification dialogs.
list(APPEND _rd_images images/VorlixLogo.png VorlixLogo.svg 32x32,2x)

# Buttons drawn from one template, each given as "<name>:<top>:<bottom>:
# <edge>:<value>" (the gradient's colours, the outline, and the value of the
# template's fifth field aKey); rendered as <aFolder>/<name>.png at aSize.
function(_rd_buttons aTemplate aKey aFolder aSize)
    set(images ${_rd_images})
    foreach(button IN LISTS ARGN)
        string(REPLACE ":" ";" button "${button}")
        list(GET button 0 name)
        list(GET button 1 top)
        list(GET button 2 bottom)
        list(GET button 3 edge)
        list(GET button 4 value)
        rd_artwork_svg(svg ${aTemplate} ${name} TOP=${top} BOTTOM=${bottom} EDGE=${edge} ${aKey}=${value})
        list(APPEND images ${aFolder}/${name}.png ${svg} ${aSize})
    endforeach()
    set(_rd_images ${images} PARENT_SCOPE)
endfunction()

# Push buttons of the dialogs and screens (border images, no 2x: the
# slice widths are image pixels).
_rd_buttons(Button.svg.in SHINE images/Buttons_tabs 48x30
    "PrimaryButton:#cbe15a:#a9c422:#8aa318:0.55"
    "PrimaryButtonHover:#d6ec6e:#b6d22c:#8aa318:0.65"
    "PrimaryButtonPressed:#a5bf1e:#96af19:#7a9014:0"
    "PrimaryButtonDisabled:#e6efc0:#dfeab0:#cfdc94:0.4"
    "SecondaryButton:#ffffff:#eff0ef:#b5b7b5:0.9"
    "SecondaryButtonHover:#ffffff:#e5e7e5:#9a9c9a:0.9"
    "SecondaryButtonPressed:#dcdddc:#d2d4d2:#8a8c8a:0"
    "SecondaryButtonDisabled:#f7f7f7:#f7f7f7:#d4d4d4:0")
rd_artwork_svg(_rd_svg Tab.svg.in tab_selected "LINE=#bdd731" LINE_Y=21 LINE_WIDTH=3)
list(APPEND _rd_images images/Buttons_tabs/underscore_green_line.png ${_rd_svg} 40x24)
rd_artwork_svg(_rd_svg Tab.svg.in tab_inactive "LINE=#ffffff" LINE_Y=23 LINE_WIDTH=1)
list(APPEND _rd_images images/Buttons_tabs/white_inactive.png ${_rd_svg} 40x24)

# Blue buttons, head and foot of the small dialogs.
_rd_buttons(BlueButton.svg.in ARROW images/backgrounds 32x24
    "BlueButton:#3c8ce6:#1e6ec8:#14508c:0"
    "BlueButtonMouseOver:#5aa2f0:#3c8ce6:#1e6ec8:0"
    "BlueButtonPressed:#1e6ec8:#14508c:#0f3f78:0"
    "BlueButtonDisabled:#a8b8c8:#8ca0b4:#7a8ea2:0"
    "BlueButtonArrow:#3c8ce6:#1e6ec8:#14508c:1"
    "BlueButtonArrowMouseOver:#5aa2f0:#3c8ce6:#1e6ec8:1"
    "BlueButtonArrowPressed:#1e6ec8:#14508c:#0f3f78:1")
list(APPEND _rd_images
    images/backgrounds/TopAreaStyle.png    TopArea.svg    24x24
    images/backgrounds/BottomAreaStyle.png BottomArea.svg 24x24)

# The device icon's busy animation ("busy/Busy_" frames 01 to 18).
rd_artwork_frames(_rd_images Spinner.svg.in images/busy/Busy_NN.png 18 20 36x36)

rd_add_artwork(RovantaDizidovParts NAME RovantaDizidovArtwork
    IMAGES ${_rd_images}
    FILES fonts/Gibson-SemiBold.otf fonts/Inter-SemiBold.otf)
