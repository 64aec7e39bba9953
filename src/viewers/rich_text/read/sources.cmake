# The sources of the rich-text model and readers, listed once for the
# program's library (src/viewers) and the fuzz build, which compiles them
# alone with its own flags: neither needs GTK. The archive library's loader
# is apart (rich_text/read/docx/archive_library.cpp): the fuzz build links
# libarchive itself.
set(ORVIK_RICH_TEXT_READ_SOURCES "")
get_filename_component(folder "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
foreach(source IN ITEMS
    model/plain_text.cpp
    read/rich_text_reader.cpp read/read_status.cpp read/read_budget.cpp read/paragraph_writing.cpp read/text_boxes.cpp read/frame_boxes.cpp
    read/boxes_beside.cpp
    read/bookmark_links.cpp read/list_counters.cpp read/list_numbers.cpp read/number_words.cpp read/list_labels.cpp
    read/combining_marks.cpp read/page_headers.cpp read/drop_caps.cpp read/shading.cpp read/page_borders.cpp
    read/symbol_fonts.cpp read/complex_script.cpp read/element_attributes.cpp read/office_math.cpp read/ruby_fields.cpp
    read/docx/docx_reader.cpp read/docx/xml_walker.cpp read/docx/docx_zip.cpp read/docx/docx_package.cpp
    read/docx/docx_looks.cpp read/docx/docx_tab_stops.cpp read/docx/docx_theme.cpp read/docx/docx_settings.cpp read/docx/docx_styles.cpp read/docx/docx_numbering.cpp
    read/docx/docx_story.cpp read/docx/docx_story_elements.cpp read/docx/docx_story_objects.cpp
    read/docx/docx_values.cpp read/docx/docx_table_reader.cpp read/docx/docx_table_styles.cpp
    read/docx/docx_picture_reader.cpp read/docx/docx_chart_reader.cpp read/docx/docx_diagram_reader.cpp
    read/docx/docx_compatibility.cpp
    read/rtf/rtf_reader.cpp read/rtf/rtf_paragraph_numbering.cpp read/rtf/rtf_tokenizer.cpp read/rtf/rtf_code_pages.cpp read/rtf/rtf_words.cpp
    read/rtf/rtf_font_table.cpp read/rtf/rtf_color_table.cpp read/rtf/rtf_list_table.cpp read/rtf/rtf_style_sheet.cpp read/rtf/rtf_looks.cpp read/rtf/rtf_paragraphs.cpp read/rtf/rtf_notes.cpp
    read/rtf/rtf_objects.cpp read/rtf/rtf_table_reader.cpp read/rtf/rtf_picture_reader.cpp)
  list(APPEND ORVIK_RICH_TEXT_READ_SOURCES "${folder}/${source}")
endforeach()
