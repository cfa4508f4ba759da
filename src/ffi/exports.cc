// The exported functions of the interface are added here as the engine takes shape.
