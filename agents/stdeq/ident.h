// The machine's identification: service number, model and product name, serial number,
// keyboard, the ISA CMOS bytes, the server system id and the system product id.
#pragma once

// The model name of a CMOS machine id (0-127); "" when the models table has none.
const char* model_name(int machine_id);

// Each fills its attributes of the system information or misc object. 0, or -1 when a read
// it depends on fails (what it stored stays).
int collect_service_number();
int collect_machine_id();
int collect_keyboard();
int collect_isa_cmos();
int collect_server_system_id();
int collect_system_product_id();
